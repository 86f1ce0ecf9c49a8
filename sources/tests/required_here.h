// Whether every test must run here (CI): the engine's tests' own header.
#pragma once

#include "../../tests/required_here.h"
