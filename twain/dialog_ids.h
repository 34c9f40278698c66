// Resource identifiers of the source's dialogs (shared by the resource
// script and the code).
#pragma once

#define IDD_SOURCE 100
#define IDD_WAIT 101

#define IDC_MODE 1001
#define IDC_RESOLUTION 1002
#define IDC_SOURCE 1003
#define IDC_UNIT 1004
#define IDC_LEFT 1005
#define IDC_TOP 1006
#define IDC_WIDTH 1007
#define IDC_HEIGHT 1008
#define IDC_BRIGHTNESS 1009
#define IDC_CONTRAST 1010
#define IDC_PREVIEW 1011
#define IDC_PREVIEW_SCAN 1012
#define IDC_WAIT_TEXT 1020
#define IDC_WAIT_PROGRESS 1021

// Strings: the choices of the lists and the notices of the dialog.
#define IDS_MODE_LINEART 200
#define IDS_MODE_HALFTONE 201
#define IDS_MODE_GRAY 202
#define IDS_MODE_COLOUR 203
#define IDS_SOURCE_FLATBED 210
#define IDS_SOURCE_FEEDER 211
#define IDS_UNIT_INCHES 220
#define IDS_UNIT_CM 221
#define IDS_UNIT_PIXELS 222
#define IDS_BAD_RESOLUTION 230
#define IDS_BAD_AREA 231
#define IDS_FEEDER_EMPTY 232
#define IDS_PREVIEW_FAILED 233
#define IDS_WAIT 234
#define IDS_OK 235
