// JobRunner: the scan process. Each caller of KF4Scan gets a process of its own, which runs one job.
#include "scan/RunScanJob.h"
#include "scan/ScanServer.h"

int main(int argc, char** argv) { return kf::scan::runScanServer(argc, argv, &kf::scan::RunScanJob, &kf::scan::PrepareScanJobs); }
