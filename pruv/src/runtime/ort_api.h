/*
 * Declares, by hand, the part of ONNX Runtime's C function table that the program calls, as a
 * struct whose members follow the table's pointer slots in order, with padding arrays filling the
 * slots it never uses. The struct is only read through the pointer the library returns from
 * ApiBase::GetApi, so its layout must match the library's table exactly. The static_asserts pin
 * chosen members to their slot numbers, so a miscounted pad fails the build. The integer constants
 * are the values passed to, or compared with, these calls, and api() gives the table once a
 * runtime load has succeeded.
 */
#pragma once
// Our own declaration of the part of ONNX Runtime's C function table that
// pruv calls.  The table is append-only, so each entry sits at a fixed slot
// (zero-based, pointer-sized); unused slots are padding.  Only slots present
// in API version 24 are declared.

#include <cstddef>
#include <cstdint>

// Opaque handles: only pointers to them cross the C interface, so they are declared here and never
// defined.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;

namespace pruv::ort {

using St = OrtStatus*;

// Each member is one pointer-sized slot. A function returning St gives null on success and an
// owned status on failure, which the caller releases with ReleaseStatus.
struct Api {
  St (*CreateStatus)(int32_t code, const char* msg);                // 0
  int32_t (*GetErrorCode)(const OrtStatus*);                        // 1
  const char* (*GetErrorMessage)(const OrtStatus*);                 // 2
  St (*CreateEnv)(int32_t level, const char* logid, OrtEnv** out);  // 3
  // Each pad array's length must equal the number of slots it skips. One element too many or too
  // few shifts every later member onto the wrong function.
  void* pad4_6[3];
  St (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*,
                      OrtSession** out);  // 7
  void* pad8;
  St (*Run)(OrtSession*, const OrtRunOptions*, const char* const* in_names, const OrtValue* const* inputs, size_t n_in,
            const char* const* out_names, size_t n_out, OrtValue** outputs);  // 9
  St (*CreateSessionOptions)(OrtSessionOptions** out);                        // 10
  void* pad11_12[2];
  St (*SetSessionExecutionMode)(OrtSessionOptions*, int32_t mode);  // 13
  void* pad14_16[3];
  St (*DisableMemPattern)(OrtSessionOptions*);  // 17
  void* pad18_22[5];
  St (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int32_t level);  // 23
  St (*SetIntraOpNumThreads)(OrtSessionOptions*, int n);                      // 24
  St (*SetInterOpNumThreads)(OrtSessionOptions*, int n);                      // 25
  void* pad26_29[4];
  St (*SessionGetInputCount)(const OrtSession*, size_t* out);   // 30
  St (*SessionGetOutputCount)(const OrtSession*, size_t* out);  // 31
  void* pad32;
  St (*SessionGetInputTypeInfo)(const OrtSession*, size_t i, OrtTypeInfo** out);   // 33
  St (*SessionGetOutputTypeInfo)(const OrtSession*, size_t i, OrtTypeInfo** out);  // 34
  void* pad35;
  St (*SessionGetInputName)(const OrtSession*, size_t i, OrtAllocator*, char** out);   // 36
  St (*SessionGetOutputName)(const OrtSession*, size_t i, OrtAllocator*, char** out);  // 37
  void* pad38_47[10];
  St (*CreateTensorAsOrtValue)(OrtAllocator*, const int64_t* shape, size_t rank, int32_t type, OrtValue** out);  // 48
  St (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t bytes, const int64_t* shape,
                                       size_t rank, int32_t type,
                                       OrtValue** out);  // 49
  St (*IsTensor)(const OrtValue*, int* out);             // 50
  St (*GetTensorMutableData)(OrtValue*, void** out);     // 51
  void* pad52_54[3];
  St (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out);  // 55
  St (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, int32_t* out);                            // 56
  void* pad57_59[3];
  St (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int32_t* out);     // 60
  St (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);        // 61
  St (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, int64_t* out, size_t n);  // 62
  void* pad63;
  St (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);  // 64
  St (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);    // 65
  void* pad66;
  St (*GetValueType)(const OrtValue*, int32_t* out);  // 67
  void* pad68;
  St (*CreateCpuMemoryInfo)(int32_t alloc_type, int32_t mem_type, OrtMemoryInfo** out);  // 69
  void* pad70_75[6];
  St (*AllocatorFree)(OrtAllocator*, void* p);  // 76
  void* pad77;
  St (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  void* pad79_91[13];
  void (*ReleaseEnv)(OrtEnv*);                // 92
  void (*ReleaseStatus)(OrtStatus*);          // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);  // 94
  void (*ReleaseSession)(OrtSession*);        // 95
  void (*ReleaseValue)(OrtValue*);            // 96
  void* pad97;
  void (*ReleaseTypeInfo)(OrtTypeInfo*);                              // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                  // 100
  void* pad101_124[24];
  St (*GetAvailableProviders)(char*** out, int* count);     // 125
  St (*ReleaseAvailableProviders)(char** list, int count);  // 126
  void* pad127_193[67];
  St (*GetTensorMemoryInfo)(const OrtValue*, const OrtMemoryInfo** out);                // 194
  St (*GetExecutionProviderApi)(const char* name, uint32_t version, const void** out);  // 195
  void* pad196_215[20];
  St (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions*, const char* name, const char* const* keys,
                                              const char* const* values, size_t n);  // 216
  void* pad217_224[8];
  // This function returns nothing, so it cannot report a failure. view_tensor starts its `device`
  // variable at 0, the kDeviceCpu value, before calling it.
  void (*MemoryInfoGetDeviceType)(const OrtMemoryInfo*, int32_t* out);  // 225
};

// offsetof counts bytes, so slot n lies n pointer widths in. For example, Run at slot 9 must sit
// at byte 72 on a 64-bit build.
#define PRUV_ORT_SLOT(member, n) static_assert(offsetof(Api, member) == (n) * sizeof(void*), #member " slot")
PRUV_ORT_SLOT(CreateEnv, 3);
PRUV_ORT_SLOT(CreateSession, 7);
PRUV_ORT_SLOT(Run, 9);
PRUV_ORT_SLOT(CreateSessionOptions, 10);
PRUV_ORT_SLOT(SetSessionExecutionMode, 13);
PRUV_ORT_SLOT(DisableMemPattern, 17);
PRUV_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
PRUV_ORT_SLOT(SetInterOpNumThreads, 25);
PRUV_ORT_SLOT(SessionGetInputCount, 30);
PRUV_ORT_SLOT(SessionGetInputTypeInfo, 33);
PRUV_ORT_SLOT(SessionGetInputName, 36);
PRUV_ORT_SLOT(SessionGetOutputName, 37);
PRUV_ORT_SLOT(CreateTensorAsOrtValue, 48);
PRUV_ORT_SLOT(GetTensorMutableData, 51);
PRUV_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
PRUV_ORT_SLOT(GetTensorElementType, 60);
PRUV_ORT_SLOT(GetDimensions, 62);
PRUV_ORT_SLOT(GetTensorShapeElementCount, 64);
PRUV_ORT_SLOT(GetTensorTypeAndShape, 65);
PRUV_ORT_SLOT(GetValueType, 67);
PRUV_ORT_SLOT(CreateCpuMemoryInfo, 69);
PRUV_ORT_SLOT(AllocatorFree, 76);
PRUV_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
PRUV_ORT_SLOT(ReleaseEnv, 92);
PRUV_ORT_SLOT(ReleaseValue, 96);
PRUV_ORT_SLOT(ReleaseTypeInfo, 98);
PRUV_ORT_SLOT(ReleaseSessionOptions, 100);
PRUV_ORT_SLOT(GetAvailableProviders, 125);
PRUV_ORT_SLOT(ReleaseAvailableProviders, 126);
PRUV_ORT_SLOT(GetTensorMemoryInfo, 194);
PRUV_ORT_SLOT(GetExecutionProviderApi, 195);
PRUV_ORT_SLOT(SessionOptionsAppendExecutionProvider, 216);
PRUV_ORT_SLOT(MemoryInfoGetDeviceType, 225);
#undef PRUV_ORT_SLOT

// The base record returned by OrtGetApiBase.
struct ApiBase {
  // Returns the table for the requested API version. load_runtime_library treats a null result as
  // a library that cannot serve that version.
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// This is the version passed to GetApi. load_runtime_library separately requires the library's
// version string to read 1.24 or newer.
inline constexpr uint32_t kApiVersion = 24;

// These values are passed to or compared with the runtime's enums. kOnnxTypeTensor is compared
// with GetValueType and GetOnnxTypeFromTypeInfo results, and kGraphOptLayout is the graph
// optimization level. kLoggingFatal is the environment's log threshold, the allocator and memory
// types go to CreateCpuMemoryInfo, and kDeviceCpu is compared with MemoryInfoGetDeviceType.
inline constexpr int32_t kOnnxTypeTensor = 1;
inline constexpr int32_t kGraphOptLayout = 3;
inline constexpr int32_t kLoggingFatal = 4;
inline constexpr int32_t kArenaAllocator = 1;
inline constexpr int32_t kMemTypeDefault = 0;
inline constexpr int32_t kDeviceCpu = 0;

// The loaded table; only valid after a successful runtime load.
const Api* api();

}  // namespace pruv::ort
