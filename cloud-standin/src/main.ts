// Placeholder entry; the server (auth, event streams, test-control routes) replaces it.
console.log("cloud stand-in: not built yet");
