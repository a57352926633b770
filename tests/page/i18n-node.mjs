// The page's language module outside a browser: setLanguage touches the
// document, so a stand-in document is given for the tests.
globalThis.document ??= { documentElement: {} };
export { pluralCategory, setLanguage as setLanguageForTest } from '../../ui/js/i18n.js';
