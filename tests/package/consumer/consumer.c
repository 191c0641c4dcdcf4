/* A client of the installed library, built from outside the tree: upload-checks one file and
 * prints the first verdict code. Usage: consumer SITE_CONFIG WORK_DIR FILE */
#include <ostrelapi.h>
#include <stdio.h>

#if OSTRELAPI_VERSION_MAJOR != 1
#error "built against an unexpected ostrelapi major version"
#endif

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: consumer SITE_CONFIG WORK_DIR FILE\n");
        return 2;
    }
    if (OstrelAPISetEnv(argv[2], 60) < 0 || OstrelAPIInit(argv[1]) < 0) {
        fprintf(stderr, "consumer: the library refused its settings\n");
        return 2;
    }
    OstrelAPI* api = OstrelAPINew();
    int32_t rc = api != NULL ? OstrelAPIConnect(api) : -101;
    if (rc < 0) {
        fprintf(stderr, "consumer: connect failed: %d\n", (int)rc);
        OstrelAPIDelete(api);
        return 1;
    }
    OstrelReport* report = NewReport();
    rc = OstrelAPIUploadCheck(api, "consumer", argv[3], "consumer", NULL, report, 1);
    int status = 1;
    if (rc < 0 || report->count < 1 || report->entries == NULL || *report->entries == NULL) {
        fprintf(stderr, "consumer: check failed: %d\n", (int)rc);
    } else {
        printf("%d\n", (int)(*report->entries)[0].code);
        status = 0;
    }
    DeleteReport(report);
    OstrelAPIDisconnect(api);
    OstrelAPIDelete(api);
    return status;
}
