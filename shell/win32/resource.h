// The ids of the program's resources, shared by the resource script and the
// code.
#pragma once

#define ZIMBREL_ICON 1
#define ZIMBREL_SETTINGS_DIALOG 100
#define ZIMBREL_SWEEP_EDIT 101
#define ZIMBREL_DELAY_EDIT 102
#define ZIMBREL_MESSAGE 103
