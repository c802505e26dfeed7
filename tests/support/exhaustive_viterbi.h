// The best path of a word over the cells of a set, computed the plain way:
// every state of every model of the spelling at every frame, in double, with
// no pruning, no blocks and none of the decoder's code. What the word
// decision of our own programs must equal.
#pragma once

#include <cstddef>
#include <span>

#include "models/model_set.h"

// The log score of the best path through the models of spelling, joined in
// order (a model's exit state enters the next model's entry state within the
// same frame), over frames frames: cells[t * stride + s] is state s's cell at
// frame t. Each emitting state emits one frame; a transition of -inf, and a
// cell that is not finite, is no path. -inf when no path finishes.
double ExhaustiveViterbi(const ModelSet& set, std::span<const int> spelling, const float* cells, size_t stride, int frames);
