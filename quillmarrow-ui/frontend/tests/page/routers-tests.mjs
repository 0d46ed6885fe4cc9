export const routersTests = [];
