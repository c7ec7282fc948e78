/*
 * Defines the program entry point, which JUCE's startup macro expands to run DemoApplication.
 */
#include "demo/DemoApplication.h"

START_JUCE_APPLICATION (DemoApplication)
