// Morvane CRM: the native desktop shell of the hosted CRM.
#include "app/app.hpp"

int main() { morvane::run(); }
