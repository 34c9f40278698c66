// The TXT record eSCL clients read from the DNS-SD advertisement.
#include "dns_sd.h"

#include <gtest/gtest.h>

TEST(DnsSd, TxtRecordNamesTheScannerAndWhatItDoes) {
    ScannerModel model{};
    model.name = "qv70 QX77P";
    model.makeAndModel = "QTRONIX QX77P";
    model.uuid = "66521863-eee2-5608-be52-65af72613bcd";
    model.hasFeeder = true;
    std::vector<std::string> expected{"txtvers=1",
                                      "ty=qv70 QX77P",
                                      "note=QTRONIX QX77P",
                                      "adminurl=http://host.local:8090/",
                                      "representation=http://host.local:8090/eSCL/icon.png",
                                      "rs=eSCL",
                                      "vers=2.6",
                                      "pdl=image/png,image/jpeg,application/pdf",
                                      "cs=color,grayscale,binary",
                                      "is=platen,adf",
                                      "duplex=F",
                                      "uuid=66521863-eee2-5608-be52-65af72613bcd"};
    // The vectors are compared whole, so the order of the entries counts as well as their text.
    // The base URL comes without a trailing slash and gets / and /eSCL/icon.png appended.
    EXPECT_EQ(UscanTxtRecord(model, "http://host.local:8090"), expected);
    model.hasFeeder = false;
    // Entry 9 is the is= key in the list above; without a feeder it loses adf and keeps platen.
    // The index holds only while that order does.
    EXPECT_EQ(UscanTxtRecord(model, "http://host.local:8090")[9], "is=platen");
}
