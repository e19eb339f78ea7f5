// GStreamer's libraries keep a few allocations they never free: GLib drops
// the old block of its quark table when it grows, and the Debian build of
// the libav decoder leaks the side data of its packets. Those are not ours,
// so the leak checker leaves them out; full stacks are needed to tell the
// quark table (allocated while GLib loads) from anything this code leaks.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\n"
         "leak:libavcodec.so\n"
         "leak:libavutil.so\n";
}
