# libcurl with Windows' own TLS (Schannel) and international domain names (WinIDN), for the
# mail server, the messaging providers, the portal and the update service.
package=curl
version=7.88.1-10+deb12u15
build() {
  # ENABLE_UNICODE: file names (a mail's attachments) are UTF-8 and opened by their wide form.
  cmake_build -DENABLE_UNICODE=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_WIN32_IDN=ON -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
}
