// Admitted by its hash in the global list.
window.ran.push("config.js");
