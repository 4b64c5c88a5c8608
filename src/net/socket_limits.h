// Sizes and ids the socket members share.
#pragma once

// Every wait of an object runs on this one timer of its window.
constexpr UINT_PTR timeoutTimerId = 10;

// Each recv reads at most this much into a stack buffer one byte larger.
constexpr int recvChunk = 16383;

// A read into the caller's own block takes up to this much at once: a body moves in the large
// blocks the socket holds, with one system call each, rather than in 16 KB ones.
constexpr int readBlock = 1 << 20;

// Consumed received bytes are moved out of the queue only once this many have piled up.
constexpr int compactThreshold = 4096;
