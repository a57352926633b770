// Boost.JSON built into this program, so sanitizers and fuzzers see its parser.
#include <boost/json/src.hpp>
