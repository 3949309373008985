/* A tiny shared library that the loader tests open by name. */
__attribute__((visibility("default"))) int zuLoadTestAnswer(void) { return 42; }
