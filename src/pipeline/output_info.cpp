// What a stage learns about a runtime output before it reads it.
#include "pipeline/output_info.h"

#include <cstdint>

#include "core/ort_binding.h"
#include "core/state.h"

namespace kalwake {

namespace {

// The first table version that holds GetTensorElementTypeAndShapeDataReference.
constexpr uint32_t kShapeReferenceVersion = 24;

void ignore_status(const OrtApi *api, OrtStatus *status) {
  if (status != nullptr) {
    api->ReleaseStatus(status);
  }
}

// Elements of a tensor of this shape; a negative (unknown) dimension or a count past what the
// host could address gives 0, so that nothing is read. A scalar (no dimensions) holds one.
size_t element_count(const int64_t *dims, size_t rank) {
  size_t count = 1;
  for (size_t i = 0; i < rank; ++i) {
    if (dims[i] < 0) {
      return 0;
    }
    const auto d = static_cast<uint64_t>(dims[i]);
    if (d != 0 && count > SIZE_MAX / d) {
      return 0;
    }
    count *= static_cast<size_t>(d);
  }
  return count;
}

} // namespace

int read_output_info(const OrtApi *api, const OrtValue *output, const char *label, bool with_dims,
                     output_info &out) {
  out = output_info{ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, 0, 0, {0, 0, 0, 0}};
  OrtTensorTypeAndShapeInfo *info = nullptr;
  OrtStatus *st = api->GetTensorTypeAndShape(output, &info);
  if (st != nullptr) {
    ort_fail(label, st);
    return -1;
  }
  if (info == nullptr) {
    return 0;
  }
  if (with_dims) {
    ignore_status(api, api->GetDimensionsCount(info, &out.rank));
    if (out.rank <= kMelMaxRank) {
      ignore_status(api, api->GetDimensions(info, out.dims, out.rank));
    }
  }
  ignore_status(api, api->GetTensorElementType(info, &out.type));
  ignore_status(api, api->GetTensorShapeElementCount(info, &out.elements));
  api->ReleaseTensorTypeAndShapeInfo(info);
  return 0;
}

int read_output_extent(const OrtApi *api, const OrtValue *output, const char *label,
                       output_info &out) {
  if (ort_api_version() < kShapeReferenceVersion) {
    return read_output_info(api, output, label, false, out);
  }
  out = output_info{ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, 0, 0, {0, 0, 0, 0}};
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  const int64_t *dims = nullptr;
  size_t rank = 0;
  OrtStatus *st = api->GetTensorElementTypeAndShapeDataReference(output, &type, &dims, &rank);
  if (st != nullptr) {
    ort_fail(label, st);
    return -1;
  }
  out.type = type;
  out.elements = (dims == nullptr && rank != 0) ? 0 : element_count(dims, rank);
  return 0;
}

} // namespace kalwake
