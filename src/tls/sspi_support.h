// What the parts of YSsl share about driving the security provider: request flags, statuses,
// and small helpers for its buffers and handles.
#pragma once

#include "common/text_utils.h"
#include "platform/win.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sspi {

constexpr ULONG contextRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
                                 ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                 ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

constexpr SECURITY_STATUS providerMissing = static_cast<SECURITY_STATUS>(0x80090305u);  // SEC_E_SECPKG_NOT_FOUND
constexpr SECURITY_STATUS internalError = static_cast<SECURITY_STATUS>(0x80090304u);     // SEC_E_INTERNAL_ERROR
constexpr SECURITY_STATUS noCredentials = static_cast<SECURITY_STATUS>(0x8009030Eu);     // SEC_E_NO_CREDENTIALS

template <typename Function>
inline Function EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(win::GetProcAddress(module, name)));
}

// Copies text into a fixed field when it fits with its terminator; otherwise the field keeps its value.
template <size_t Size>
inline void CopyIfFits(char (&field)[Size], const char* text) {
  if (text != nullptr) CopyIfShorter(field, Size, text);
}

inline bool HasBytes(const SecBuffer& buffer) { return buffer.cbBuffer != 0 && buffer.pvBuffer != nullptr; }

inline void EmptyBuffer(SecBuffer& buffer) {
  buffer.cbBuffer = 0;
  buffer.BufferType = SECBUFFER_EMPTY;
  buffer.pvBuffer = nullptr;
}

inline void InvalidateHandle(SecHandle& handle) {
  handle.dwLower = static_cast<ULONG_PTR>(-1);
  handle.dwUpper = static_cast<ULONG_PTR>(-1);
}

inline bool IsValidHandle(const SecHandle& handle) {
  return handle.dwLower != static_cast<ULONG_PTR>(-1) || handle.dwUpper != static_cast<ULONG_PTR>(-1);
}

// The first buffer of the type among the three the provider may fill behind the record.
inline SecBuffer* FindBuffer(SecBuffer* buffers, ULONG type) {
  for (int i = 1; i < 4; ++i) {
    if (buffers[i].BufferType == type) return &buffers[i];
  }
  return nullptr;
}

}  // namespace sspi
