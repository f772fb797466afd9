#include "byte_builder.h"
