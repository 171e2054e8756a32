export * from "./colour";
export * from "./themes";
export * from "./resolve";
export * from "./ThemeProvider";
