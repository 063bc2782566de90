# What every recipe in scripts/windows/recipes may call. Sourced inside a step, with these set:
#   prefix   the prefix being built (each step installs into it)
#   src      the unpacked source package (the step runs inside it)
#   host     x86_64-w64-mingw32
#   jobs     how many compile jobs a step may run
#   toolchain, sources   the CMake toolchain file; the folder of downloaded Debian source files
# A recipe sets `package` and `version` (the pinned Debian source package), optionally `needs`
# (recipes that must have run first) and `unpack=orig` (the archive lacks the Debian patch files:
# build the upstream tarball as it is), and defines `build`.

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig:/usr/$host/lib/pkgconfig"
export PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""
unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS

cmake_build() {
  cmake -G Ninja -S . -B _build -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELVANE_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON "$@"
  ninja -C _build -j "$jobs"
  ninja -C _build install >/dev/null
}

# meson 1.0 calls the key `pkgconfig`; a sys_root would be put in front of every pkg-config path.
meson_build() {
  cat >cross.ini <<EOF
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$STRIP'
windres = '$WINDRES'
pkgconfig = 'pkg-config'
exe_wrapper = 'wine'

[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig', '$prefix/share/pkgconfig', '/usr/$host/lib/pkgconfig']

[built-in options]
c_args = ['-I$prefix/include']
cpp_args = ['-I$prefix/include']
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  meson setup _build --cross-file cross.ini --prefix="$prefix" --libdir=lib --buildtype=release \
    --default-library=shared --wrap-mode=nodownload "$@"
  ninja -C _build -j "$jobs"
  meson install -C _build --no-rebuild >/dev/null
}

# libtool finds MinGW's runtime libraries only when told where gcc keeps them; without it, it
# builds a static library alone and says nothing.
autotools_build() {
  local gcclib
  gcclib=$(dirname "$($CC -print-libgcc-file-name)")
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib -L$gcclib" \
    ./configure --host="$host" --prefix="$prefix" --enable-shared --disable-static "$@"
  make -j "$jobs"
  make install >/dev/null
}

# Applies the Debian patches named, in order, to a tree unpacked from the upstream tarball.
apply_debian_patches() {
  local p
  for p in "$@"; do patch -p1 -s <"debian/patches/$p"; done
}
