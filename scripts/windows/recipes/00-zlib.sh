# zlib: Debian ships it built for MinGW (libz-mingw-w64-dev, in scripts/windows/packages.txt).
# Its DLL joins the prefix so that one folder holds every library the program loads.
build() {
  mkdir -p "$prefix/bin"
  cp /usr/$host/lib/zlib1.dll "$prefix/bin/"
}
