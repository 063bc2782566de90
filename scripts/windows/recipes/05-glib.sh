# GLib, for Pango. Debian has no MinGW gettext: a libintl that translates nothing stands in, so
# GLib's own messages stay English (the program shows none of them).
package=glib2.0
version=2.74.6-2+deb12u9
needs=(03-libffi 04-pcre2)
build() {
  mkdir -p "$prefix/include" "$prefix/lib" _intl
  cat >"$prefix/include/libintl.h" <<'H'
#ifndef KELVANE_NO_TRANSLATION_LIBINTL_H
#define KELVANE_NO_TRANSLATION_LIBINTL_H
#include <locale.h>
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domain, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domain, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *one, const char *many, unsigned long n) __attribute__((format_arg(1)))
    __attribute__((format_arg(2)));
char *dngettext(const char *domain, const char *one, const char *many, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domain, const char *one, const char *many, unsigned long n, int category)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dir);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
H
  cat >_intl/intl.c <<'C'
#include <libintl.h>
char *gettext(const char *m) { return (char *)m; }
char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
char *ngettext(const char *o, const char *m, unsigned long n) { return (char *)(n == 1 ? o : m); }
char *dngettext(const char *d, const char *o, const char *m, unsigned long n) { (void)d; return (char *)(n == 1 ? o : m); }
char *dcngettext(const char *d, const char *o, const char *m, unsigned long n, int c) { (void)d; (void)c; return (char *)(n == 1 ? o : m); }
char *textdomain(const char *d) { return (char *)(d ? d : "messages"); }
char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
C
  $CC -O2 -I"$prefix/include" -c _intl/intl.c -o _intl/intl.o
  $AR rcs "$prefix/lib/libintl.a" _intl/intl.o
  meson_build -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false -Dnls=disabled \
    -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dsysprof=disabled -Dlibelf=disabled
}
