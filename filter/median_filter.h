// median_filter: the 3 x 3 median of a raw_image's interior.
//
// For every pixel in rows 1..254 and columns 1..254, target receives the median
// of the nine source pixels of the 3 x 3 neighbourhood centred on it. All
// samples come from source, so the result does not depend on visiting order.
// The frame of target (rows 0 and 255, columns 0 and 255) is not written: the
// caller fills it beforehand, usually with a copy of source. source and target
// must be two distinct pictures.
#pragma once

#include "image/raw_image.h"

void median_filter(const raw_image &source, raw_image &target);
