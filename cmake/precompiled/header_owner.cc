// The owner targets of the precompiled headers compile only this file: each
// compiles its header set once per build, with the flags of the targets that
// reuse it.
