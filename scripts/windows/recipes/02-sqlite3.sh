# SQLite as one DLL from the amalgamation, with the options of Debian's own build (debian/rules)
# that the program relies on: FTS5 for the trigram search, threads, URI file names.
package=sqlite3
version=3.40.1-2+deb12u2
build() {
  # The amalgamation is made by the source tree's own tools, for this machine (tclsh).
  (mkdir -p _host && cd _host && env -u CC -u CXX -u AR -u RANLIB ../configure >/dev/null && make sqlite3.c >/dev/null)
  local defs=(-DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_RTREE=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_JSON1
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
    -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
    "-DSQLITE_API=__declspec(dllexport)")
  mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  $CC -O2 "${defs[@]}" -shared -o "$prefix/bin/libsqlite3-0.dll" _host/sqlite3.c \
    -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a"
  cp _host/sqlite3.h src/sqlite3ext.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: ${version%%-*}
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}
