// A shared library that is not a component library: it lacks the entry.
extern "C" __attribute__((visibility("default"))) int zv_test_not_a_component_library() { return 1; }
