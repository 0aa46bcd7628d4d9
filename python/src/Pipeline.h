// What the binding takes from the command's library: its pipelines and
// batch planning, for pictra.distributed, and its reader, for pictra.load.
#ifndef PICTRA_PY_PIPELINE_H
#define PICTRA_PY_PIPELINE_H

#include <pybind11/pybind11.h>

namespace pictra_py {

void BindPipeline(pybind11::module_ &m);
void BindLoad(pybind11::module_ &m);
// The tile runner's plan and its work on one tile, for pictra.distributed.
void BindTiles(pybind11::module_ &m);

}  // namespace pictra_py

#endif
