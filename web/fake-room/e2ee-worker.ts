// The test build's frame-encryption worker: started as a module worker like the real one, it
// answers nothing (no media flows through the stand-in room).
self.addEventListener("message", () => {});
export {};
