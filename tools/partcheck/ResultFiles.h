// The check's results as files for other programs: JUnit XML for CI (a
// test case per handle and per partition not reported, a failure naming
// the fields that differ) and JSON with everything the check knows (the
// disks, their partitions, every handle with every field and its verdict),
// enough to draw a page from. Both say what the printed lines say: the
// counts of the summary line can be found again in either.
#pragma once

#include <ostream>
#include <vector>

#include "tools/partcheck/PartitionCheck.h"

void WriteJunit(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
                const CHECK_RESULT &Result);
void WriteJson(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
               const CHECK_RESULT &Result);
