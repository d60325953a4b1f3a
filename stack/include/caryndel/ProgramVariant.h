#pragma once

namespace caryndel {

// The interactive and the batch program share the reader, the engine and the
// writers but differ in a few documented details; each component takes the
// variant it should behave as.
enum class ProgramVariant { Interactive, Batch };

} // namespace caryndel
