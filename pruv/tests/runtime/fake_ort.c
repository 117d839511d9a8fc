/* A shared library that looks like a broken ONNX Runtime build. */
#include <stddef.h>

/* Laid out as the two leading function pointers of the runtime's API base. GetApi here always
   returns NULL, whatever version is asked for. */
typedef struct {
  const void* (*GetApi)(unsigned version);
  const char* (*GetVersionString)(void);
} FakeApiBase;

static const void* fake_get_api(unsigned version) {
  (void)version;
  return NULL;
}

#ifdef FAKE_VERSION
/* The reported version comes from FAKE_VERSION when the build defines it, else "1.24.2". */
static const char* fake_version(void) { return FAKE_VERSION; }
#else
static const char* fake_version(void) { return "1.24.2"; }
#endif

static const FakeApiBase fake_base = {fake_get_api, fake_version};

#ifdef FAKE_NO_EXPORT
/* FAKE_NO_EXPORT builds export no OrtGetApiBase at all, FAKE_NULL_BASE builds export one that
   returns NULL, and other builds return the fake base. */
const FakeApiBase* SomethingElse(void) { return &fake_base; }
#elif defined(FAKE_NULL_BASE)
const FakeApiBase* OrtGetApiBase(void) { return NULL; }
const FakeApiBase* Unused(void) { return &fake_base; }
#else
const FakeApiBase* OrtGetApiBase(void) { return &fake_base; }
#endif
