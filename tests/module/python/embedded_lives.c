// An embedding program, as servers and plugin hosts are: each of its arguments is Python code that it runs in a life of
// the interpreter of its own (Py_Initialize, the code, Py_FinalizeEx), one life after the other in this one process.
// Exits with 1 as soon as a life's code raises or its finalization fails.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdio.h>

int main(int argc, char** argv) {
    for (int life = 1; life < argc; ++life) {
        Py_Initialize();
        const int raised = PyRun_SimpleString(argv[life]);
        if (Py_FinalizeEx() != 0 || raised != 0) {
            fprintf(stderr, "life %d failed\n", life);
            return 1;
        }
    }
    return 0;
}
