/*
 * The SMB 3.1.1 compression transform's part of the Python module: its two
 * functions, the algorithm id constants and Smb2Error, added to the module
 * by PyInit_compression.
 */
#ifndef PYCOMPRESSION_SMB2_H
#define PYCOMPRESSION_SMB2_H

#include <Python.h>

/*
 * Adds smb2_compress, smb2_decompress, the SMB2_ALGORITHM_* constants and
 * Smb2Error (a subclass of base) to module. Returns 0, or -1 with an
 * exception set.
 */
int pycompression_smb2_init(PyObject *module, PyObject *base);

#endif
