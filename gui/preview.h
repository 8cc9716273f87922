// The extract screen's archive listing, made on a background thread.
#pragma once

#include <string>

// The extract screen's archive changed: starts listing it.
void LoadArchive(const std::string& path);
