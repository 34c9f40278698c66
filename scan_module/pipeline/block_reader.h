// Block reader and the per-sample shading applied to each block.
#pragma once

#include <cstdint>

int32_t ReadBlock();
void ShadeGrayLines(const uint8_t* white, uint8_t* lines, uint16_t lineCount, uint16_t pixels,
                    int32_t brightness);
void ShadeColorLines(const uint8_t* white, uint8_t* lines, uint16_t lineCount, uint16_t pixels,
                     int32_t brightness);
// Line-sequential colour: each line is planes 0, 1, 2 of pixels bytes; sample
// k of pixel c uses byte 3c + k of the references, as in ShadeColorLines.
void ShadePlanarLines(const uint8_t* white, uint8_t* lines, uint16_t lineCount, uint16_t pixels,
                      int32_t brightness);
