// The clipboard: one in-process store of typed flavours ('TEXT', 'styl', 'RGBC', 'PICT', ...), each
// a four-character type with its bytes. There is no system clipboard to share with other programs
// here; the text engine and the framework's clipboard calls read and write this one. Putting a
// flavour replaces that flavour only; clearing empties the whole store. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void OS_CLIP_CLEAR();
bool OS_CLIP_HAS(std::uint32_t type);
// Copies the flavour's bytes into out; false (out untouched) when the clipboard has no such flavour.
bool OS_CLIP_GET(std::uint32_t type, std::vector<std::uint8_t>* out);
// Stores size bytes as the flavour (NULL with size 0 stores an empty flavour); false when data is
// NULL with a nonzero size or the bytes cannot be kept.
bool OS_CLIP_PUT(std::uint32_t type, const void* data, std::size_t size);
// The types held, in the order they were first put since the last clear.
std::vector<std::uint32_t> OS_CLIP_TYPES();
