/* Stand-ins for pruv modules: one of another build's interface, one
   without an entry point, one whose entry point gives nothing. */
#include <stdint.h>

#if defined(FAKE_VERSION)
static const uint32_t table[2] = {FAKE_VERSION, 7};
__attribute__((visibility("default"))) const void* pruv_fakeold_module(void) { return table; }
#elif defined(FAKE_NULL_TABLE)
__attribute__((visibility("default"))) const void* pruv_fakenull_module(void) { return 0; }
#else
__attribute__((visibility("default"))) int pruv_something_else(void) { return 1; }
#endif
