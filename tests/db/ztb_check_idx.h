// Consistency checker for a table's indexes and container heaps, beside the table checker: it
// reads the files byte by byte, without the engine's code. Every indexed field's main file must
// parse (header mark, 'idxm', 'idxb', block numbers 1 to the count), its data file must hold every
// block's entries, the entries in block-list order must ascend (numeric and text keys) and must be
// exactly one (key, slot) for every slot in use whose field is filled. Every container reference
// of a slot in use must point at a heap entry header of the same size, record id and name inside
// the heap, the heap must begin with its file header and its entries must chain to its end.
#pragma once

#include <string>
#include <vector>

// folder: the table folder; name: the table's name. Only little-endian tables are checked.
std::vector<std::string> ZTB_CHECK_INDEXES(const std::string& folder, const std::string& name);
// dataFolder: where the heap files lie (the table folder unless the table names another).
std::vector<std::string> ZTB_CHECK_CONTAINERS(const std::string& folder, const std::string& dataFolder,
                                              const std::string& name);
