# GoogleTest and GoogleMock, for the tests.
package=googletest
version=1.12.1-0.2
build() {
  cmake_build -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}
