# nlohmann/json: headers only.
package=nlohmann-json3
version=3.11.2-2
build() {
  cmake_build -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}
