// The sanitizers' hooks of this project's own programs (tests, the demo, the peers' programs, the fuzz
// targets): the build links this file into every executable of a sanitized tree and into no library, so a
// host that links the framework keeps its own hooks.
//
// fontconfig, pango and glib keep process-wide caches (font sets, the default font map, type data) that live
// until exit by design; the leak checker is told so. Leaks through our own code paths still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n";
}
