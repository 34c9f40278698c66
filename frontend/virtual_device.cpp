// The option record's virtual scanner.
#include "virtual_device.h"

VirtualScannerOptions VirtualScannerOptionsOf(const FrontendOptions& o) {
    VirtualScannerOptions options;
    options.model = o.virtualModel;
    options.document = o.virtualDocument;
    // Several documents: one for each feeder page in turn.
    if (o.virtualDocuments.size() > 1) options.feederDocuments = o.virtualDocuments;
    options.pages = o.virtualPages;
    options.button = o.virtualButton;
    options.fault = o.virtualFault;
    return options;
}

VirtualScanner* FrontendVirtualScanner() {
    return CurrentVirtualScanner();
}
