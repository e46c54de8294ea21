#pragma once

// Command identifiers shared by the menu, the toolbar, the accelerators and the command
// handlers. The numbers are those the resources have always used.
enum : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_FILE_SAVEAS = 32773,
    ID_FILE_DELETE = 32774,
    ID_FILE_PROPERTIES = 32775,
    ID_IMAGE_NEXT = 32777,
    ID_IMAGE_FIRST = 32778,
    ID_IMAGE_LAST = 32779,
    ID_PAGE_PREVIOUS = 32780,
    ID_PAGE_NEXT = 32781,
    ID_PAGE_FIRST = 32782,
    ID_PAGE_LAST = 32783,
    ID_ROTATE_RIGHT = 32784,
    ID_ROTATE_LEFT = 32785,
    ID_VIEW_FITTOWINDOW = 32786,
    ID_VIEW_ZOOMIN = 32787,
    ID_VIEW_ZOOMOUT = 32788,
    ID_VIEW_ACTUALSIZE = 32789,
    ID_VIEW_SLIDESHOW = 32790,
    ID_VIEW_FULLSCREEN = 32791,
    ID_IMAGE_PREVIOUS = 32792,
    // Beyond the resources' own commands.
    ID_EDIT_COPY = 57634,
    ID_PAGE_GOTO = 32810,
    ID_VIEW_PAGES = 32811,
    ID_FILE_SAVEPAGES = 32812,
};
