// SIGINT, SIGTERM and SIGHUP during a scan: the handler only raises a flag, which
// the scan loop looks at between chunks so the scan is ended properly. A
// second signal ends the program at once. SIGPIPE is ignored meanwhile, so a
// reader that goes away makes a write fail rather than kill the scan.
#pragma once

void InstallInterruptHandler();
void RemoveInterruptHandler();
// The signal that arrived, 0 = none.
int InterruptSignal();
