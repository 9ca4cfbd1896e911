// The edit link with the 3D view, against a stand-in: a second process holds the navigation pad's
// caption while the test writes the 3D view's file.
#include "setupeditor/tests/propmask_fixture.h"
