#pragma once
// Symbols of the library's programming interfaces. Everything else is built with hidden visibility.
#define TOKEN_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define TOKEN_C_EXPORT extern "C" TOKEN_EXPORT
#else
#define TOKEN_C_EXPORT TOKEN_EXPORT
#endif
