// Placeholder: the Python module is being written.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
static struct PyModuleDef moduledef = {PyModuleDef_HEAD_INIT, "compression", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
extern "C" __attribute__((visibility("default"))) PyObject *PyInit_compression(void) { return PyModule_Create2(&moduledef, 1013); }
