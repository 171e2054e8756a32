export * from "./colour";
export * from "./themes";
export * from "./resolve";
export * from "./ThemeProvider";
export * from "./reactions";
export * from "./AppearancePage";
