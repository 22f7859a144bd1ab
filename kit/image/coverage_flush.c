/* In a program image built for coverage: writes the counts its code has gathered out to its coverage data
 * and starts counting afresh. The board calls it before it resets the image's RAM, where the counts live,
 * and a worker process before it ends without unloading the image. Built without the coverage counters and
 * the block hooks itself. */
extern void __gcov_dump(void);
extern void __gcov_reset(void);

__attribute__((visibility("default"))) void vboard_image_coverage_flush(void) {
  __gcov_dump();
  __gcov_reset();
}
