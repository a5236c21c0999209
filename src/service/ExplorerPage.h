// The page the service serves at "/": one self-contained HTML document (nothing is
// fetched from the network but the service's own API).
#pragma once

#include <string>

std::string ExplorerPage();
