# FriBidi, for Pango's bidirectional text (Urdu beside digits and Latin).
package=fribidi
version=1.0.8-2.1
build() {
  meson_build -Ddocs=false
}
