// sg_probe: sends one command to a SCSI generic node through sg_pt, the way
// the platform's backend does, and prints the raw outcome the kernel reports
// (category, SCSI status, residual, sense bytes). The guest uses it to show
// the outcomes the SRB mapping must handle.
#include <scsi/sg_pt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sg_probe NODE LENGTH CDB-BYTE...\n");
        return 2;
    }
    unsigned char cdb[16] = {};
    int cdbLength = argc - 3;
    if (cdbLength > 16) return 2;
    for (int i = 0; i < cdbLength; ++i)
        cdb[i] = static_cast<unsigned char>(std::strtoul(argv[3 + i], nullptr, 16));
    int length = std::atoi(argv[2]);
    static unsigned char data[1 << 16];
    unsigned char sense[32] = {};
    if (length < 0 || length > static_cast<int>(sizeof data)) return 2;
    int fd = scsi_pt_open_device(argv[1], false, 0);
    if (fd < 0) {
        std::fprintf(stderr, "sg_probe: cannot open %s\n", argv[1]);
        return 1;
    }
    sg_pt_base* pt = construct_scsi_pt_obj();
    set_scsi_pt_cdb(pt, cdb, cdbLength);
    set_scsi_pt_sense(pt, sense, sizeof sense);
    if (length > 0) set_scsi_pt_data_in(pt, data, length);
    int rc = do_scsi_pt(pt, fd, 20, 0);
    int senseLength = get_scsi_pt_sense_len(pt);
    std::printf("rc %d category %d status 0x%02X residual %d sense %d key %d asc 0x%02X\n", rc,
                get_scsi_pt_result_category(pt), get_scsi_pt_status_response(pt),
                get_scsi_pt_resid(pt), senseLength, senseLength > 2 ? sense[2] & 0x0F : -1,
                senseLength > 12 ? sense[12] : 0);
    destruct_scsi_pt_obj(pt);
    scsi_pt_close_device(fd);
    return 0;
}
