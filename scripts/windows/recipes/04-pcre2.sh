# PCRE2, for glib's GRegex. The archive lacks the patch file of the installed security update
# (10.42-1+deb12u2), so this is 10.42-1, the release it updates.
package=pcre2
version=10.42-1
build() {
  cmake_build -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_SUPPORT_JIT=OFF \
    -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
}
