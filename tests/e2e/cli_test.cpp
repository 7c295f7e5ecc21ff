#include "e2e/harness.hpp"

#include <gtest/gtest.h>
