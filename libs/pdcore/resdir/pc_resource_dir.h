// The folder of the engine's own kiv.upr, searched after every other directory; "" for none.
// Defined outside the core library (pc_resource_dir.cpp): the build tree's library names the
// build's folder, the installed one the installation's, so each finds its own data.
#ifndef KIV_PC_RESOURCE_DIR_H
#define KIV_PC_RESOURCE_DIR_H

const char *kiv_pdc_default_resource_dir(void);

#endif
