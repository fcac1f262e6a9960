#pragma once
// Resource and control ids of the application, shared by the resource script and the code.

#define IDD_MAIN 101
#define IDI_MAIN 103
#define IDB_BANNER 104

#define IDC_WRITE 40000
#define IDC_PROGRESS 40001
#define IDC_CHOOSE 40002
#define IDC_PATH 40003
#define IDC_STATIC (-1)

// The resource id of an executable's application manifest.
#define ID_APP_MANIFEST 1
