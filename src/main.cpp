// Morvane CRM: the native desktop shell of the hosted CRM.
#include "lib/app.hpp"

int main() { morvane::run(); }
