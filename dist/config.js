// Build-time target of the Morvane CRM native shell.
//
// Edit this file to repoint a build without touching index.html, then rebuild:
// it is compiled into the executable beside the splash page.
//
// Production: leave the line below commented out; the page then uses the
// hosted CRM server.
//
// Local development, or a CRM server on the same box: set window.CRM_URL to
// that server's URL, for example a development server on this machine:
// window.CRM_URL = "http://localhost:3100";
//
// Android build on a physical device that talks to the development machine:
// use that machine's private-network (LAN) address with the same port:
// window.CRM_URL = "http://192.168.1.20:3100";
